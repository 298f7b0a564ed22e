#pragma once
// How plovantis-decode takes the signals that end a run: SIGINT, SIGTERM and SIGHUP set a flag
// that the run asks between its steps; SIGPIPE and SIGXFSZ are ignored, so that a closed
// standard output or a file size limit fails the write, which the run reports and ends on.

namespace plovantis::cli {

// restartCalls: a system call that the signal interrupts is resumed (live mode, where the
// flag is asked often); without it a blocking call returns at once (a FIFO's open in batch mode).
void CatchStopSignals(bool restartCalls);

bool StopSignalled();
int StopSignal();

// After the clean-up: the program ends by the signal that stopped it, as its caller expects.
[[noreturn]] void EndBySignal(int signal);

}  // namespace plovantis::cli
