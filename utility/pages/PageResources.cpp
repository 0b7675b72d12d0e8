#include "utility/pages/PageResources.h"

void RegisterPageResources() {}
