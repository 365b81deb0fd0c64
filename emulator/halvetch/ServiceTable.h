// The services the manager starts and stops, in their fixed order.
#pragma once

#include <cstddef>

#include "ServiceHandle.h"

// One row of 262 bytes: the name, then whether the manager starts and stops it.
struct SERVICE_TABLE_ROW {
  char name[kServiceTextChars];
  unsigned char start;
  unsigned char stop;
};
static_assert(sizeof(SERVICE_TABLE_ROW) == 262);

constexpr size_t kServiceRows = 6;

// Started in order 0 to 5, stopped in order 5 to 0.
inline constexpr SERVICE_TABLE_ROW kServiceTable[kServiceRows] = {
    {"Quendrix", 1, 1},  {"Olvanet", 0, 1},   {"Brastique", 0, 1},
    {"Yarrowen", 1, 1},  {"Skelpidar", 1, 1}, {"Marquent Orbenna", 1, 1},
};
