// SPDX-License-Identifier: MIT
// The whole platform layer.
#pragma once

#include "Classes.h"
#include "Controls.h"
#include "Exceptions.h"
#include "FormStreaming.h"
#include "Forms.h"
#include "GLBinding.h"
#include "Graphics.h"
#include "Messages.h"
