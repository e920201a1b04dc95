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
inline constexpr char kOriginalFilename[] = "TarnleyStock";
inline constexpr char kLegalCopyright[] = "Copyright \u00A9 Pelgrave. All rights reserved.";
inline constexpr char kComments[] = "Telephone (03) 9555 0142";
inline constexpr char kLegalTrademarks[] = "";
inline constexpr char kApplicationTitle[] = "TarnleyStockDB";
}  // namespace tarnley
