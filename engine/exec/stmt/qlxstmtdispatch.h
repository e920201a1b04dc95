// What each step of an ALTER TABLE adds to the table definition's
// restructure flags, for the table builders. The alteration commit reads the
// flags to decide what to rebuild: the files (rbRestructure, with a full copy
// or a row rewrite), indexes, the published-updates log, identity sequences,
// or the column metadata alone (rbColumnsChanged by itself). Altering a
// column or a constraint adds what the catalog's comparisons answer.
#pragma once

#include "qlxcolumn.h"

namespace qlx {

inline constexpr TQLXRestructureFlags kRestructureAddColumn{rbRestructure, rbAlterRows,
                                                            rbColumnsChanged, rbColumnAdded};
inline constexpr TQLXRestructureFlags kRestructureRenameColumn{rbColumnsChanged, rbColumnAltered};
inline constexpr TQLXRestructureFlags kRestructureDropColumn{rbRestructure, rbAlterRows,
                                                             rbColumnsChanged, rbColumnDropped};
// ALTER COLUMN ... MOVE TO and ALTER COLUMN ... RESTART WITH.
inline constexpr TQLXRestructureFlags kRestructureMoveColumn{rbRestructure, rbAlterRows,
                                                             rbColumnsChanged};
inline constexpr TQLXRestructureFlags kRestructureRestartIdentity{rbRestartIdentity};

// A CHECK constraint added, by ALTER TABLE or inline on a column.
inline constexpr TQLXRestructureFlags kRestructureAddCheck{rbConstraintsChanged, rbCheckAdded};
// A primary-key, unique or foreign-key constraint added by ALTER TABLE, and
// what a hidden primary key removed for a new one adds to it.
inline constexpr TQLXRestructureFlags kRestructureAddKey{rbRestructure, rbRebuildIndexes,
                                                         rbConstraintsChanged, rbKeyAdded};
inline constexpr TQLXRestructureFlags kRestructureHiddenKeyReplaced{rbKeyDropped};
// An inline key constraint of a column, and what its enforcing index adds.
inline constexpr TQLXRestructureFlags kRestructureInlineKey{rbConstraintsChanged, rbKeyAdded};
inline constexpr TQLXRestructureFlags kRestructureKeyIndex{rbRestructure, rbRebuildIndexes};
inline constexpr TQLXRestructureFlags kRestructureRenameConstraint{rbConstraintsChanged,
                                                                   rbCheckAltered};
inline constexpr TQLXRestructureFlags kRestructureDropCheck{rbConstraintsChanged, rbCheckDropped};
inline constexpr TQLXRestructureFlags kRestructureDropKey{rbRestructure, rbRebuildIndexes,
                                                          rbConstraintsChanged, rbKeyDropped};
// Added to kRestructureDropKey when the dropped key is the primary key.
inline constexpr TQLXRestructureFlags kRestructureDropPrimaryKey{rbKeyAdded};

// The stored bit values the alteration commit expects.
static_assert(kRestructureAddColumn.Bits() == 0x185);
static_assert(kRestructureRenameColumn.Bits() == 0x280);
static_assert(kRestructureDropColumn.Bits() == 0x485);
static_assert(kRestructureMoveColumn.Bits() == 0x85);
static_assert(kRestructureRestartIdentity.Bits() == 0x40);
static_assert(kRestructureAddCheck.Bits() == 0x22000);
static_assert(kRestructureAddKey.Bits() == 0x6009);
static_assert(kRestructureHiddenKeyReplaced.Bits() == 0x10000);
static_assert(kRestructureInlineKey.Bits() == 0x6000);
static_assert(kRestructureKeyIndex.Bits() == 0x9);
static_assert(kRestructureRenameConstraint.Bits() == 0x42000);
static_assert(kRestructureDropCheck.Bits() == 0x82000);
static_assert(kRestructureDropKey.Bits() == 0x12009);
static_assert(kRestructureDropPrimaryKey.Bits() == 0x4000);

}  // namespace qlx
