#pragma once
// Messages of this family: records, encoders, decoders and dumpers.
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"
