#pragma once

// Our POSIX stand-in for the four Windows process calls the launcher makes.
// It gives those names the behaviour the launcher relies on and no more:
// every argument value the launcher does not pass is refused with
// ERROR_INVALID_PARAMETER, so nothing is silently ignored.

#include <cstdint>

using BOOL = int;
using DWORD = std::uint32_t;
using WCHAR = char16_t;  // a UTF-16 code unit, as on Windows
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;
using HANDLE = void*;  // a descriptor of ours, always above the standard streams

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// The error codes the stand-in reports, with their Windows values and names.
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;  // any failure with no closer match
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

struct SECURITY_ATTRIBUTES;  // only ever passed as null

// Only the fields the stand-in looks at. No start-up option is implemented,
// so dwFlags must be 0.
struct STARTUPINFOW {
  DWORD cb;
  DWORD dwFlags;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

// Starts the program named at the head of the command line, found as execvp
// finds it, with the argument vector the Microsoft C start-up would read from
// the line; no shell is involved. Like Windows, it refuses a command line of
// 32,767 characters or more, counting the terminating null.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    SECURITY_ATTRIBUTES* lpProcessAttributes,
                    SECURITY_ATTRIBUTES* lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    STARTUPINFOW* lpStartupInfo, PROCESS_INFORMATION* lpProcessInformation);

// Waits for the process to end and reaps it. Only INFINITE is supported.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

BOOL CloseHandle(HANDLE hObject);

// The last error of the calling thread.
DWORD GetLastError();
