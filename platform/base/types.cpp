// The basic types' helpers: widths and result codes as on the original platform.
#include <atomic>
#include <chrono>
#include <ctime>

#include "win/types.h"

namespace {
thread_local DWORD t_lastError = 0;

void FillSystemTime(const std::tm& tm, long ms, SYSTEMTIME* st) {
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  st->wSecond = static_cast<WORD>(tm.tm_sec);
  st->wMilliseconds = static_cast<WORD>(ms);
}

template <typename T>
std::atomic_ref<T> Ref(volatile T* p) {
  // The callers' variables are plain aligned integers; volatile is only part of
  // the original signature.
  return std::atomic_ref<T>(*const_cast<T*>(p));
}
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD err) { t_lastError = err; }

namespace {
std::atomic<ULONGLONG (*)()> g_tickSource{nullptr};
}  // namespace

void vlx::SetTickSource(ULONGLONG (*source)()) { g_tickSource = source; }

ULONGLONG GetTickCount64() {
  if (ULONGLONG (*source)() = g_tickSource.load()) return source();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec / 1000000);
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void GetLocalTime(SYSTEMTIME* st) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  FillSystemTime(tm, ts.tv_nsec / 1000000, st);
}

void GetSystemTime(SYSTEMTIME* st) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  gmtime_r(&ts.tv_sec, &tm);
  FillSystemTime(tm, ts.tv_nsec / 1000000, st);
}

LONG InterlockedIncrement(volatile LONG* p) { return Ref(p).fetch_add(1) + 1; }
LONG InterlockedDecrement(volatile LONG* p) { return Ref(p).fetch_sub(1) - 1; }
LONG InterlockedExchange(volatile LONG* p, LONG value) { return Ref(p).exchange(value); }
LONG InterlockedExchangeAdd(volatile LONG* p, LONG value) { return Ref(p).fetch_add(value); }
LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
  Ref(p).compare_exchange_strong(comparand, exchange);
  return comparand;
}
void* InterlockedExchangePointer(void* volatile* p, void* value) { return Ref(p).exchange(value); }
void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand) {
  Ref(p).compare_exchange_strong(comparand, exchange);
  return comparand;
}
