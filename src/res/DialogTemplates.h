#pragma once

#include "platform/DialogTemplate.h"

const plat::DialogTemplate& MainDialogTemplate();   // template 102
const plat::DialogTemplate& AboutDialogTemplate();  // template 100
