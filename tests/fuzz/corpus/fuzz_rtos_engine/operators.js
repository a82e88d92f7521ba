var o = {x: 5, y: '7'}; o.x++; ++o.x; o['y']--; var k = 'x'; o[k] += 10; delete o.y;
var x = 0x80000000; var b = (x | 0) + (x >>> 0) + (x >> 31) + (~x) + (1 << 31) + (255 & ~15) + (5 ^ 3);
var t = typeof null + typeof undefined + typeof {} + typeof function () {} + (null == undefined) + ('3' == 3);
var v = (1, 2, 3) ? void 0 : -0; var z = !NaN || '' && 08;
(function (a, b) { return a * b; })(6, 7) + b + t + o.x + v + z
