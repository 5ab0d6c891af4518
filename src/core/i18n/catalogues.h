#pragma once

#include "i18n/i18n.h"

// The catalogues of the languages after English and Italian, one file each
// (catalogue_<code>.cpp); each holds every key of the English catalogue.
namespace nidora::i18n::detail {

Catalogue DutchTexts();
Catalogue GermanTexts();
Catalogue FrenchTexts();

}  // namespace nidora::i18n::detail
