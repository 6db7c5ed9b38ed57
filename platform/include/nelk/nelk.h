// The whole kit: include this from a module or an application.
#pragma once

#include <nelk/app.h>
#include <nelk/command.h>
#include <nelk/debug.h>
#include <nelk/font.h>
#include <nelk/geometry.h>
#include <nelk/graphics.h>
#include <nelk/image.h>
#include <nelk/interface.h>
#include <nelk/list.h>
#include <nelk/message.h>
#include <nelk/picture.h>
#include <nelk/screen.h>
#include <nelk/settings.h>
#include <nelk/status.h>
#include <nelk/storage.h>
#include <nelk/stringview.h>
#include <nelk/timer.h>
#include <nelk/version.h>
