function r(n) { return r(n + 1) + 1; }
var a = []; a[0] = a;
((((((((((((((((((((((((((((((((1))))))))))))))))))))))))))))))));
try { r(0); } catch (e) { }
a.toString()
