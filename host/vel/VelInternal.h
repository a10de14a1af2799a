// Shared between the sources of the host utility library.
#pragma once

#include "vel.h"

// Sends one text to the output sink (or the default writer), under the sink lock.
void VelWrite(int32_t nChannel, const char *pszText);
// Sets this thread's last error code (VelGetLastError).
void VelSetLastError(DWORD dwError);

// Last error codes, with the values callers test.
enum : DWORD {
  VEL_ERROR_NONE = 0,
  VEL_ERROR_FILE_NOT_FOUND = 2,
  VEL_ERROR_ACCESS_DENIED = 5,
  VEL_ERROR_INVALID_HANDLE = 6,
  VEL_ERROR_READ_FAULT = 30,
  VEL_ERROR_GEN_FAILURE = 31,
  VEL_ERROR_INVALID_PARAMETER = 87,
  VEL_ERROR_NEGATIVE_SEEK = 131,
};
