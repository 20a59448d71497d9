#pragma once
// whisper.cpp's threads meet at a barrier after every step of the model, and OpenMP's default
// is to spin there. On a desktop where other programs want the processor too, a spinning wait
// lasts until the scheduler gets round to the thread it waits for: measured on a busy 2-core
// machine, 9 s instead of 1 s from stop to text. OpenMP reads its wait policy once, when it is
// loaded, so a program that will decode calls this first thing: it starts itself again with
// OMP_WAIT_POLICY=PASSIVE unless that variable is already set (the user's choice wins).
namespace tarnwick::speech {

void preferSleepingThreadWaits(char** argv);

}  // namespace tarnwick::speech
