var a = [5, 3, 8, 1]; a.push(9); a.sort(function (x, y) { return x - y; }); a.reverse(); a.shift(); a.pop();
var s = 'Task: IDLE ,prio 0'.toLowerCase().split(' ').join('_').replace('_', '-').substring(2, 9);
var d = new Date(); d.setFullYear(2024, 1, 29); d.setHours(13, 14, 15, 160);
var n = (255).toString(16) + (3.14159).toFixed(2) + Math.max(1, 2) + Math.round(-2.5) + String.fromCharCode(65);
var e = new Error('m'); var f = new Function('a', 'b', 'return a + b');
a.concat([1], 2).slice(1, -1).join() + s + d.getDay() + d.toString() + n + e + f(1, 2) + eval('1+1') + isNaN('x')
