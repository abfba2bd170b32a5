// Windows waits on sockets only: standard input reaches serve's loop through one.
#pragma once

namespace plcmodbus::cli {

// A socket that carries, in order, what arrives on the descriptor `fd`, fed by a thread of
// its own and closed at the end of `fd`; -1 when no socket can be made.
int ControlInputSocket(int fd);

}  // namespace plcmodbus::cli
