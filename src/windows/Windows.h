#pragma once
// The windows of the desktop program: Settings (with the shortcut pickers and the account
// section), History and Welcome. Each view is its own top-level window with its title set;
// the program creates each once, shows it on request and keeps it after it closes.
#include "windows/AccountBinding.h"
#include "windows/AccountSection.h"
#include "windows/AutostartEntry.h"
#include "windows/HistoryView.h"
#include "windows/KeyMapping.h"
#include "windows/SettingsView.h"
#include "windows/TriggerPicker.h"
#include "windows/WelcomeView.h"
#include "windows/WindowBehaviour.h"
#include "windows/WindowServices.h"
