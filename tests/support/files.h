// Test support: a file record with every attribute present except deletedAt, every text distinct.
#pragma once

#include "support/dates.h"
#include "vornix/files/file.h"

namespace vornix::testing {

// Each call builds a fresh record from the same fixed values, so a test can compare two calls or
// change its own copy.
inline VornUserCore::File fullFile() {
  // The size, 123456789012, exceeds the 32-bit maximum of 4294967295, and createdAt carries
  // microseconds, so a narrowed size or dropped fraction changes the value. Designated
  // initializers must keep the declaration order of the fields.
  return VornUserCore::File({.id = "f-1",
                             .organizationId = "org-1",
                             .uploadedByUserId = "user-1",
                             .projectId = "project-1",
                             .threadId = "thread-1",
                             .originalFilename = "report.pdf",
                             .extension = "pdf",
                             .mimeType = "application/pdf",
                             .fileSize = 123456789012,
                             .thumbnailId = "thumb-1",
                             .createdAt = date("2024-05-01T12:34:56.123456Z"),
                             .updatedAt = date("2024-05-02T08:00:00Z")});
}

}  // namespace vornix::testing
