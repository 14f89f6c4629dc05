#pragma once

// Draws the plugin's output (a premultiplied RGBA8 texture) fitted into a part of the window
// over a grey checkerboard, so that transparency shows; the rest of that part dark.

#include <GL/glew.h>

namespace ffglhost {

class PreviewPicture {
 public:
  // Builds the program, vertex array and sampler in the current context; Valid() says whether
  // that worked.
  PreviewPicture();
  // Deletes them; the context must be current.
  ~PreviewPicture();
  PreviewPicture(const PreviewPicture&) = delete;
  PreviewPicture& operator=(const PreviewPicture&) = delete;

  bool Valid() const { return program_ != 0; }

  // Draws into the default framebuffer's area (x, y, width, height), GL's bottom-left origin, a
  // picture of pictureWidth x pictureHeight fitted inside it. Restores what it binds.
  void Draw(GLuint texture, int pictureWidth, int pictureHeight, int x, int y, int width, int height);

 private:
  GLuint program_ = 0, vertexArray_ = 0, sampler_ = 0;
  GLint fitLocation_ = -1, pictureLocation_ = -1;
};

}  // namespace ffglhost
