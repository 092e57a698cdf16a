// Frame-dump tests: window frames captured every `n_frames` flushes at `factor`
// downscaling, with the annotation channel a temporary file the test reads.
#ifndef VORA_TESTS_FBDUMP_SUPPORT_H
#define VORA_TESTS_FBDUMP_SUPPORT_H

#include <stdio.h>

#include <vector>

#include "base/os/linux/vora_osu.h"
#include "base/vora_settings.h"
#include "frame_builder_support.h"

namespace fb_test {

// Routes the annotation stream into a temporary file for the length of a test. configure() passes
// the constructor's two numbers to the model as settings, SetUp() installs the stream, and
// TearDown() detaches it before closing the file.
class CaptureChannelTest : public FrameBuilderTest {
protected:
    CaptureChannelTest(u32 n_frames, u32 factor) : n_frames_(n_frames), factor_(factor) {}
    void configure() override
    {
        model().set_setting(VORA_SETTING_COLORBUFFER_CAPTURE_ENABLED, 1);
        model().set_setting(VORA_SETTING_BUFFER_CAPTURE_N_FRAMES, n_frames_);
        model().set_setting(VORA_SETTING_BUFFER_CAPTURE_RESIZE_FACTOR, factor_);
    }
    void SetUp() override
    {
        FrameBuilderTest::SetUp();
        channel_ = tmpfile();
        ASSERT_NE(nullptr, channel_);
        _vora_osu_annotate_set_stream(channel_);
    }
    void TearDown() override
    {
        // The base fixture goes down first, while the stream still has an open file behind it.
        FrameBuilderTest::TearDown();
        _vora_osu_annotate_set_stream(nullptr);
        if (channel_ != nullptr) fclose(channel_);
    }
    /* Everything the channel received. */
    std::vector<u8> channel_bytes()
    {
        // Reading to the end leaves the file position there, so later records are appended and
        // each call returns the whole file again.
        fflush(channel_);
        rewind(channel_);
        std::vector<u8> out;
        for (int c; (c = fgetc(channel_)) != EOF;) out.push_back((u8)c);
        return out;
    }
    FILE *channel_ = nullptr;

private:
    u32 n_frames_, factor_;
};

}  // namespace fb_test

#endif
