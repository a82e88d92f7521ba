// Awareness of the tiny test kernel (tests/firmware/rtos): a ring of task control blocks from
// os_task_list, the running one in os_current, each waiting task's registers saved on its stack.

var MAX_TASKS = 64;

function getOSName() {
  return "TinyKernel";
}

function init() {
  Threads.clear();
  Threads.setColumns("ID", "Name", "State", "Priority");
}

function update() {
  Threads.clear();
  Threads.setColumns("ID", "Name", "State", "Priority");
  var head = Debug.evaluate("os_task_list");
  var current = Debug.evaluate("os_current");
  var seen = {};
  var t = head;
  for (var n = 0; t && n < MAX_TASKS && !seen[t]; n++) {
    seen[t] = true;
    var tcb = Debug.evaluate("*(tcb_t*)" + t);
    if (tcb == undefined)
      break;
    var name = Debug.evaluate("((tcb_t*)" + t + ")->name");
    // The running task's registers are the CPU's: no saved set.
    Threads.add(tcb.id, name, tcb.state, tcb.priority, t == current ? undefined : tcb.sp);
    t = tcb.next;
    if (t == head)
      break;
  }
}

// r4-r11 were pushed below the exception frame r0-r3, r12, lr, pc, xPSR; the task's own stack pointer is
// above that frame (one word more when the frame was aligned).
function getregs(sp) {
  var w = [];
  for (var i = 0; i < 16; i++)
    w.push(TargetInterface.peekWord(sp + 4 * i));
  var xpsr = w[15];
  var taskSp = sp + 64 + ((xpsr & 0x200) ? 4 : 0);
  return [w[8], w[9], w[10], w[11], w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[12], taskSp, w[13], w[14],
          xpsr];
}
