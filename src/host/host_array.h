// host_array.h - clamped element access to the host's arrays.
#ifndef CORVANE_HOST_HOST_ARRAY_H
#define CORVANE_HOST_HOST_ARRAY_H

#include <cstdint>

#include "host/study_context.h"

namespace corvane {

// Element i of the array, for an array whose elements are T:
//  1. when the address is null, the fill routine (if any) is called with its argument; when the
//     address is still null, the spare element is given;
//  2. when the count, or the count plus the extra count, is 0 or less, the spare element is given;
//  3. otherwise element i, held to 0 .. count + extra count - 1.
template <typename T>
T& ElementAt(HostArray& array, int64_t index) {
  if (array.Elements == nullptr && array.Fill != nullptr) array.Fill(array.FillArgument);
  if (array.Elements == nullptr) return *static_cast<T*>(array.SpareElement);
  const int64_t reachable = static_cast<int64_t>(array.Count) + array.ExtraCount;
  if (array.Count <= 0 || reachable <= 0) return *static_cast<T*>(array.SpareElement);
  if (index < 0) index = 0;
  if (index > reachable - 1) index = reachable - 1;
  return static_cast<T*>(array.Elements)[index];
}

}  // namespace corvane

#endif  // CORVANE_HOST_HOST_ARRAY_H
