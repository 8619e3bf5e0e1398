// The main loop: sample clock and key poll in one.
#pragma once

void MainLoop();
