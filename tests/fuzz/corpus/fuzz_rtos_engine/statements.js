var regs = {r0: 1, r1: 2, pc: 0x100}; var s = '';
with (regs) { s = r0 + r1 + pc; pc = 4; }
for (var k in regs) if (regs.hasOwnProperty(k)) s += k;
function st(x) { var s = ''; switch (x) { case 1: s += 'a'; case 2: s += 'b'; break; default: s += 'd'; case 3: s += 'c'; } return s; }
outer: for (var i = 0; i < 4; i++) { for (var j = 0; j < 4; j++) { if (i * j == 2) break outer; if (j == 3) continue; s += i; } }
var n = 0; do { n += 3; } while (n < 10); while (n > 0) { n -= 4; if (n == 1) break; }
blk: { s += 'x'; break blk; }
s + st(1) + st(9) + n
