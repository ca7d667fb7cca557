/*
 * Gives the main and About dialog layouts, each built once.
 */
#pragma once

#include "platform/dialog/DialogTemplate.h"

const plat::DialogTemplate& MainDialogTemplate();   // template 102
const plat::DialogTemplate& AboutDialogTemplate();  // template 100
