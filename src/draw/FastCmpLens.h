// Lens tables: built for one surface stride, rebuilt when the stride changes.
#pragma once

#include "frame/KoInternal.h"

void CmpBuildLensTables(DWORD dwStride);
