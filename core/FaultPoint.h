#pragma once
// Named points where a test can have the process die, as a kill at that
// moment would.
//
// faultPoint(name) calls the handler installed with setFaultHandler(), and
// does nothing without one. The shipped program installs none; test
// programs (and the test build Project1-faults) call armFaultPoints() from
// the library faultpoints_on, whose handler kills the process with SIGKILL
// when the environment variable PROJECT1_FAULT_POINT names the point
// ("name", or "name:N" to die at its N-th visit).
//
// Points: "after-capture", "after-header-insert", "before-line-insert",
// "after-commit", "after-move", "between-calls",
// "between-prepare-and-commit", "between-commits",
// "recovery-between-sides", "inside-group" (a note of a group of notes
// stored and called, the group not yet committed).
//
// A test may also install a handler that throws: the failure then arises
// at that point as if the step there had failed.
void faultPoint(const char* name);

using FaultHandler = void (*)(const char* name);
void setFaultHandler(FaultHandler handler);

// In faultpoints_on only: installs the handler described above.
void armFaultPoints();
