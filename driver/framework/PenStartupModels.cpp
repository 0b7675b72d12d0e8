// The model table of the identification: which controllers are projected-capacitive, which of
// them belong to the PCAP54 family (no function queries), and which names mean that the
// controller runs its boot loader. The chip name comes from 'E', the model name from 'F'.
#include "driver/framework/PenCore.h"

namespace {

// Chip names of the other controller families (resistive, surface-wave, infrared and the bare
// interface chips): a controller with one of them is never taken for a PCAP one.
constexpr const char* kOtherFamilyChips[] = {
    "USB",     "RS232",   "TK1100",  "TK2100",  "TK2200",  "TR4000U", "TR4000S", "ZAR1000",
    "ZAR2100", "ZAR2500", "SAW3000", "IRF2000", "VOR3300", "KR5W100", "KR8W100",
};
// Family codes inside the chip names of those families.
constexpr const char* kOtherFamilyCodes[] = {"4W", "5W", "8W", "SAW", "IRF"};

// Family codes inside PCAP model names, and the PCAP series names.
constexpr const char* kPcapFamilyCodes[] = {
    "PCAP32", "PCAP35", "PCAP54", "PCAP59", "PCAP71", "PCAP79", "PCAP88", "PCT", "MTC",
};
constexpr const char* kPcapSeriesNames[] = {
    "PCAP",      "PCAP-MT", "Druvo5500", "Druvo5900", "Druvo7700",
    "VOR5500",   "VOR6600", "VORAK",     "TP7100",    "TP8100",
};
constexpr const char* kPcap54Code = "PCAP54";

// Boot-loader names.
constexpr const char* kBootChip = "TOBRELY";
constexpr const char* kBootModel = "BootLoader";
constexpr const char* kBootChipPrefix = "BL";
constexpr const char* kBootModelPrefix = "BT";
constexpr const char* kBootModelName = "PID5400";

ULONG BoundedLength(const char* text) {
  ULONG n = 0;
  while (n < CONTROLLER_TEXT_SIZE && text[n]) ++n;
  return n;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

BOOLEAN EqualNoCase(const char* text, const char* name) {
  const ULONG n = BoundedLength(text);
  ULONG i = 0;
  for (; i < n && name[i]; ++i)
    if (Upper(text[i]) != Upper(name[i])) return FALSE;
  return i == n && name[i] == 0 ? TRUE : FALSE;
}

BOOLEAN StartsWithNoCase(const char* text, const char* prefix) {
  const ULONG n = BoundedLength(text);
  ULONG i = 0;
  for (; prefix[i]; ++i)
    if (i >= n || Upper(text[i]) != Upper(prefix[i])) return FALSE;
  return TRUE;
}

BOOLEAN ContainsNoCase(const char* text, const char* part) {
  const ULONG n = BoundedLength(text);
  for (ULONG start = 0; start < n; ++start) {
    ULONG i = 0;
    while (part[i] && start + i < n && Upper(text[start + i]) == Upper(part[i])) ++i;
    if (!part[i]) return TRUE;
  }
  return FALSE;
}

template <size_t N>
BOOLEAN EqualsAny(const char* text, const char* const (&names)[N]) {
  for (const char* name : names)
    if (EqualNoCase(text, name)) return TRUE;
  return FALSE;
}

template <size_t N>
BOOLEAN ContainsAny(const char* text, const char* const (&parts)[N]) {
  for (const char* part : parts)
    if (ContainsNoCase(text, part)) return TRUE;
  return FALSE;
}

}  // namespace

CPenCore::CONTROLLER_CLASS CPenCore::ClassifyController(const char* chipName, const char* modelName) {
  CONTROLLER_CLASS kind;
  if (!chipName || !modelName) return kind;
  if (EqualsAny(chipName, kOtherFamilyChips) || ContainsAny(chipName, kOtherFamilyCodes)) {
    kind.OtherFamily = TRUE;
    return kind;
  }
  if ((EqualNoCase(chipName, kBootChip) && EqualNoCase(modelName, kBootModel)) ||
      StartsWithNoCase(chipName, kBootChipPrefix) || StartsWithNoCase(modelName, kBootModelPrefix) ||
      EqualNoCase(modelName, kBootModelName)) {
    kind.IsBootLoader = TRUE;
    return kind;
  }
  if (ContainsAny(modelName, kPcapFamilyCodes) || EqualsAny(modelName, kPcapSeriesNames)) {
    kind.IsPCAP = TRUE;
    kind.IsPCAP54 = ContainsNoCase(modelName, kPcap54Code);
  }
  return kind;
}
