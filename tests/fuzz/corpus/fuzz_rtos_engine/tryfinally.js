var log = '';
function f(x) { try { if (x) throw new RangeError('r' + x); log += 'ok;'; } catch (e) { log += e.name + e.message; } finally { log += 'fin;'; } }
function g() { try { return 'try'; } finally { log += 'g'; } }
for (var i = 0; i < 5; i++) { try { if (i == 1) continue; if (i == 3) break; f(i); } finally { log += i; } }
try { try { throw 'inner'; } finally { log += 'f'; } } catch (e) { log += e; }
throw new TypeError(log + g());
