// The driver's program-wide state, zero, empty or null until its step sets it.
#include "driver.h"

std::uint16_t quiet_mode = 0;
char* source_name = nullptr;
char* dest_name = nullptr;
int source_handle = -1;
int dest_handle = -1;
std::uint8_t* work_buffer = nullptr;
std::uint8_t* window_end = nullptr;
