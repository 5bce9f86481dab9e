// The worker thread, its time loop, pause, resume and stop.
