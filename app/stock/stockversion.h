// The program's identity: what its version block names. CompanyName and
// ProductName name the data folder; the About box shows five of them.
#pragma once

namespace tarnley {
inline constexpr char kCompanyName[] = "Pelgrave";
inline constexpr char kProductName[] = "Tarnley Stock Database";
inline constexpr char kFileDescription[] = "Tarnley Stock Database";
inline constexpr char kFileVersion[] = "1.14.0.0";
inline constexpr char kProductVersion[] = "1.14.0.0";
inline constexpr char kInternalName[] = "TarnleyStock";
inline constexpr char kApplicationTitle[] = "TarnleyStockDB";
}  // namespace tarnley
