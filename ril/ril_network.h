// Network registration, selection and radio access settings.
// The request table and the unsolicited dispatch reach this module through this header.
#pragma once
