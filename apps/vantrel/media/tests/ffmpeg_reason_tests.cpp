#include "media/tools/ffmpeg_reason.h"

#include <gtest/gtest.h>

using namespace vantrel::media;

// Every reader of ffmpeg's lines (the cut, the recognition, the subtitle extraction) tells the
// same line by the same Russian.
TEST(FfmpegReason, KnownLinesAndTheOrderOfTheirCauses)
{
    struct Case {
        QStringList lines;
        std::optional<QString> reason;
    } cases[] = {
        {{"/v/a.mp4: Permission denied"}, "нет доступа к видео — проверьте права на файл"},
        {{"/v/a.mp4: Operation not permitted"}, "нет доступа к видео — проверьте права на файл"},
        {{"/v/a.mp4: No such file or directory"}, "видео не найдено — проверьте, что файл на месте"},
        {{"/v/film.mkv: Input/output error"}, "файл видео не читается с диска"},
        {{"/v/film.mkv: Invalid data found when processing input"}, "файл видео повреждён или это не видео"},
        {{"[mov,mp4 @ 0x1] moov atom not found", "/v/a.mp4: Invalid data found when processing input"},
         "файл видео повреждён или это не видео"},
        {{"[mov,mp4 @ 0x1] moov atom not found"}, "файл видео не дописан или повреждён"},
        // What the system said beats the line ffmpeg gave up with, wherever it stands.
        {{"Error while decoding stream #0:0: Invalid data found when processing input", "/v/film.mkv: Input/output error"},
         "файл видео не читается с диска"},
        {{"/v/film.mkv: Input/output error", "Error while decoding stream #0:0: Invalid data found when processing input"},
         "файл видео не читается с диска"},
        {{"Something new", "Conversion failed!"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ffmpegInputReason(c.lines), c.reason) << c.lines.join('|').toStdString();
        EXPECT_EQ(ffmpegReadReason(c.lines), c.reason.value_or(QStringLiteral("подробности — в журнале программы")));
    }
    const QStringList noTrack {"Stream map '0:a:1' matches no streams.", "To ignore this, add a trailing '?' to the map."};
    EXPECT_EQ(ffmpegMissingAudioReason(noTrack, 2), QStringLiteral("в видео нет звуковой дорожки 2 — выберите другую дорожку звука"));
    EXPECT_EQ(ffmpegMissingAudioReason({"Stream map '0:s:0' matches no streams."}, 2), std::nullopt);
    EXPECT_EQ(ffmpegMissingAudioReason({"Conversion failed!"}, 2), std::nullopt);
}
