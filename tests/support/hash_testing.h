// verifyHashMatchesEquality: every pair of values that compares equal must hash alike, and
// (with overwhelming probability under a seeded hasher) unequal values hash differently. The
// values should include pairs that differ in exactly one attribute.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace vornix::testing {

template <class T>
::testing::AssertionResult verifyHashMatchesEquality(const std::vector<T>& values) {
  const std::hash<T> hash;
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = 0; j < values.size(); ++j) {
      const bool equal = values[i] == values[j];
      const bool sameHash = hash(values[i]) == hash(values[j]);
      if (equal && !sameHash) {
        return ::testing::AssertionFailure()
               << "values " << i << " and " << j << " are equal but hash differently";
      }
      if (!equal && sameHash) {
        return ::testing::AssertionFailure()
               << "values " << i << " and " << j << " differ but hash alike";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vornix::testing
