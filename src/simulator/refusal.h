#pragma once

// Refuses an argument of a call that changes the scenario (reset, adding or
// removing particles): the message, formatted as printf does, goes to
// standard output as well as into the std::runtime_error thrown, so scripts
// that only watch the console still see why.
[[noreturn]] __attribute__((format(printf, 1, 2))) void refuse(const char* format, ...);
