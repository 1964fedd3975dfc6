#include "simulator/refusal.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <stdexcept>

void refuse(const char* format, ...) {
  char message[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  std::cout << message << std::endl;
  throw std::runtime_error(message);
}
