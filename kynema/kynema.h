// SPDX-License-Identifier: MIT
// The whole public interface of the animation library.
#pragma once

#include "kynema/character.h"
#include "kynema/coreanimation.h"
#include "kynema/corematerial.h"
#include "kynema/coremesh.h"
#include "kynema/coremodel.h"
#include "kynema/coreskeleton.h"
#include "kynema/error.h"
#include "kynema/ik.h"
#include "kynema/jobs.h"
#include "kynema/math.h"
#include "kynema/mesh.h"
#include "kynema/mixer.h"
#include "kynema/model.h"
#include "kynema/modelfile.h"
#include "kynema/renderer.h"
#include "kynema/skeleton.h"
