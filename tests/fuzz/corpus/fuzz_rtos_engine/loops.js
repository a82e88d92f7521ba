var s = 0; for (var i = 0; i < 100000; i++) { s += i; if (i % 1000 == 0) s = s % 7; }
while (true) { s++; }
