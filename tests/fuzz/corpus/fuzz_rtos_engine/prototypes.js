function Task(name, prio) { this.name = name; this.prio = prio; }
Task.prototype.describe = function () { return this.name + '@' + this.prio; };
function Idle() { this.name = 'idle'; }
Idle.prototype = new Task('proto', -1);
var t = new Task('main', 5); var i = new Idle();
t.describe() + i.describe() + (t.constructor == Task) + Task.prototype.isPrototypeOf(i)
