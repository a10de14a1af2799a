// A C++17 user of the installed headers: the handles of kocmp.hpp.
#include <cstdio>

#include "kocmp.hpp"

int main() {
  auto tBuilder = kocmp::CelBuilder::Create(1);
  const BYTE abPixel[1] = {4};
  if (!tBuilder || !tBuilder->AddImage(abPixel, 1, 1, 1, 0, 0)) return 1;
  auto tBuilt = tBuilder->Build();
  if (!tBuilt || !tBuilt->Cel(0, 0)) return 2;
  if (kocmp::CelBuilder::Create(3).Error() != KOCMPHPP_E_ARGS) return 3;
  std::printf("consumer++ ok\n");
  return 0;
}
