function counter() { var n = 0; return function () { n++; return n; }; }
var c1 = counter(), c2 = counter(); c1(); c1(); c2();
var fs = []; for (var i = 0; i < 3; i++) { fs.push((function (j) { return function () { return j * j; }; })(i)); }
c1() + ',' + c2() + fs[2]()
