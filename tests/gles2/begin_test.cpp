// Begin/end drawing emulated with client-side arrays.
#include <gtest/gtest.h>

#include "fake_gl.h"
#include "gles_begin.h"

namespace {

TEST(GlesBegin, TriangleWithTheCurrentColourAndDefaults)
{
    // The recorder is a global, so it is reset to keep the counts below independent of earlier
    // tests.
    fake_gl = fake_gl_state();
    glesColor3f(0.25f, 0.5f, 0.75f);
    glesBegin(GL_TRIANGLES);
    glesVertex2f(1, 2);
    glesVertex3f(3, 4, 5);
    // Colour is taken at each vertex call, so this change reaches only the third vertex.
    glesColor4f(1, 0, 0, 0.5f);
    glesVertex4f(6, 7, 8, 9);
    glesEnd();
    EXPECT_EQ(fake_gl.draws, 1);
    EXPECT_EQ(fake_gl.draw_mode, (GLenum)GL_TRIANGLES);
    EXPECT_EQ(fake_gl.draw_count, 3);
    // Positions are widened to four floats: a missing z becomes 0 and a missing w becomes 1.
    EXPECT_EQ(fake_gl.attrib_size[0], 4);
    EXPECT_TRUE(fake_gl.enabled_during_draw[0]);
    EXPECT_TRUE(fake_gl.enabled_during_draw[1]);
    EXPECT_FALSE(fake_gl.enabled[0]) << "disabled after the draw";
    EXPECT_EQ(fake_gl.drawn_positions, (std::vector<GLfloat>{1, 2, 0, 1, 3, 4, 5, 1, 6, 7, 8, 9}));
    EXPECT_EQ(fake_gl.drawn_colors,
              (std::vector<GLfloat>{0.25f, 0.5f, 0.75f, 1, 0.25f, 0.5f, 0.75f, 1, 1, 0, 0, 0.5f}));

    /* The colour stays in force; nothing of the last pair leaks into the next. */
    fake_gl.has_color_attribute = false;
    // An empty pair still counts as a draw, with zero vertices.
    glesBegin(GL_POINTS);
    glesEnd();
    EXPECT_EQ(fake_gl.draws, 2);
    EXPECT_EQ(fake_gl.draw_count, 0);
    glesBegin(GL_POINTS);
    for (int i = 0; i < 20; i++) glesVertex2f((float)i, 0);
    glesEnd();
    EXPECT_EQ(fake_gl.draw_count, 20);
    // Four floats per vertex put the last x at index 76.
    EXPECT_EQ(fake_gl.drawn_positions[19 * 4], 19.0f);
    EXPECT_TRUE(fake_gl.drawn_colors.empty());
}

} // namespace
