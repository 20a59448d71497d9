#pragma once
// The end of the desktop session (SIGTERM, SIGHUP) and Ctrl+C in a terminal end the program
// like "Quit Tarnwick": the event loop returns and the normal shutdown runs, so a history write
// still pending is finished instead of lost.
class QObject;

namespace tarnwick {

// Call once, after the QApplication exists.
void quitOnTerminationSignals(QObject* parent);

}  // namespace tarnwick
