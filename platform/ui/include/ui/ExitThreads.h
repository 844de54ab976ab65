// The end of a Qt program: threads still ending when the libraries are torn down.
#pragma once

namespace ui {

// Qt stops some threads of its own only in exit-time destructors (the D-Bus
// connection thread that the accessibility bridge starts, for one), and every
// Qt thread gives back its thread record in its very last step, after
// QThread::wait() has already returned to whoever stopped it. When the Qt core
// library's own exit-time clean-up runs before that last step, the record is
// never given back: a leak at exit that only a loaded machine shows.
//
// Call once per process, before the application object is made (and so before
// any such thread or destructor exists). At exit it then runs after those
// destructors and before the core library's clean-up, and waits, for a bounded
// time, until no other thread of the process is left.
void AwaitEndingThreadsAtExit();

}  // namespace ui
