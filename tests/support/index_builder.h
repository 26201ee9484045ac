// Update indexes for test archives: where each member lies, read back from the archive's central directory.
#pragma once

#include "release/update_index.h"
#include "support/zip_builder.h"

#include <QByteArray>

#include <vector>

namespace zip_fixture {

// The index of `zip` (a ZIP without Zip64 whose members are `members`, in the same order): offsets
// and modes from its central directory, each member's range running to the next local header.
release::UpdateIndex index_of(const QByteArray& zip, const std::vector<Member>& members);

// The SHA-256 of `bytes` in lower-case hex.
QString sha256_hex(const QByteArray& bytes);

}  // namespace zip_fixture
