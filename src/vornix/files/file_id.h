// FileId: a reference to one file field of one record, for example the picture of a user
// profile. It holds a copy of the owning record and the coding key of the field. Two references
// are equal when their rows have the same `id` and they name the same field; no other attribute
// of the rows takes part, so references to the same field of two versions of a record are equal.
//
//   vornix::FileId picture(profile, VornUserCore::UserProfile::CodingKeys::profilePictureFileId);
//   std::unordered_set<vornix::FileId<VornUserCore::UserProfile>> seen{picture};
//
// Nothing checks that the field is one of the type's `fileKeys()`.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

#include "vornix/files/file_representing.h"

namespace vornix {

template <FileRepresenting T>
class FileId {
 public:
  using CodingKeys = typename T::CodingKeys;

  FileId(T owningRow, CodingKeys fileField) : owningRow_(std::move(owningRow)), fileField_(fileField) {}

  const T& owningRow() const noexcept { return owningRow_; }
  CodingKeys fileField() const noexcept { return fileField_; }

  friend bool operator==(const FileId& a, const FileId& b) {
    return attributeEquals(a.owningRow_.id(), b.owningRow_.id()) && a.fileField_ == b.fileField_;
  }

  // The row's id, then the field (which hashes like its text).
  void hashInto(Hasher& hasher) const {
    hasher.combineText(owningRow_.id());
    vornix::hashInto(hasher, fileField_);
  }

 private:
  T owningRow_;
  CodingKeys fileField_;
};

}  // namespace vornix

template <class T>
struct std::hash<vornix::FileId<T>> : vornix::HashByHasher<vornix::FileId<T>> {};
