#pragma once

// The one include for OpenGL entry points: GLEW loads everything beyond GL 1.1.
#include <GL/glew.h>
