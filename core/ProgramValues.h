#pragma once
// The program-wide values that carry state between the handlers for the
// whole run. All start empty; windows-1252 bytes.

#include <string>

struct ProgramValues {
    std::string CurrentFilePath;  // the current document's path
    std::string DeliveryNoteKey;  // "Id_bon_livraison" value + index of its line
    std::string DeliveryLineId;   // last "Id_ligne_bon_livraison" value
    std::string WithdrawalCode;   // "2" (Retrait True), "1" (False) or ""
};
