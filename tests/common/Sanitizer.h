// Whether this build runs under the address sanitizer, which cannot run under
// an address-space limit.
#pragma once

inline bool TestUnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}
