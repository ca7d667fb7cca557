#pragma once

// Fixed when the program is built.
#define PRODUCT_TYPE 4
// The program as installed: its file, and the name its messages and folders go by.
#define PROGRAM_NAME "kvrt-update"
// The firmware description file of a release: line 1 the version, line 2 the firmware file.
#define DESCRIPTION_FILE_NAME "Pellicon_ATZB_Mobile_Module.txt"
#define PRODUCT_NAME "Pellicon ATZB Mobile Module"
#define APP_FILE_DESCRIPTION "Firmware update utility"
#define APP_FILE_VERSION "2.0.0.60"
#define ABOUT_VERSION "2.0.0.61"
#define ABOUT_RELEASE_DATE "February 6, 2018"

// The maker's contact data, shown in the about and contact window and in the failure advice.
#define COMPANY_NAME "Vornholt Systems"
#define CONTACT_PHONE "+1 555-0142"
#define CONTACT_FAX "+1 555-0143"
#define CONTACT_WEB "www.vorn.example"
#define CONTACT_SALES_EMAIL "sales@vorn.example"
#define CONTACT_SUPPORT_EMAIL "support@vorn.example"
#define CONTACT_HOURS "Mon - Fri, 8:00 AM - 5:00 PM CET"
#define CONTACT_ADDRESS "Vornholt Systems\n14 Harbour Lane\nNorthbridge NB 40021"
#define COPYRIGHT_LINE "Copyright (C) 2018 Vornholt Systems"
#define RIGHTS_LINE "All rights reserved."
