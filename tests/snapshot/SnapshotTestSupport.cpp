#include "SnapshotTestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cmath>

#include "SnapshotImage.h"
#include "TestSupport.h"

namespace snaptest {

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "snapshot_tests";
        static char* argv[] = {name, nullptr};
        m_app = new QGuiApplication(argc, argv);
    }
    void TearDown() override { delete m_app; }

private:
    QGuiApplication* m_app = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

std::string Frame18Bgr() {
    // The same picture and number band as the recording fixtures' clips.
    std::string band = "drawbox=x=0:y=0:w=iw:h=ih/12:color=black:t=fill";
    for (int k = 0; k < 16; ++k) {
        band += ",drawbox=x=" + std::to_string(k) + "*iw/16:y=0:w=iw/16:h=ih/12:color=white:t=fill:enable='bitand(n," +
                std::to_string(1 << k) + ")'";
    }
    const std::filesystem::path raw = bptest::Fixture(
        "snapshot-frame18.bgr24",
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -vf " +
            bptest::ShellQuote(band + ",select=eq(n\\,18)") + " -frames:v 1 -pix_fmt bgr24 -f rawvideo \"$OUT\"");
    return bptest::ReadFile(raw);
}

QImage Frame18Picture() {
    const std::string bgr = Frame18Bgr();
    auto picture = PictureFromRows(kFrameWidth, kFrameHeight, 24, reinterpret_cast<const uint8_t*>(bgr.data()),
                                   bgr.size());
    EXPECT_TRUE(picture.has_value());
    return picture.value_or(QImage());
}

int ReadFrameNumber(const QImage& image, int top, int height) {
    const int width = image.width();
    const int y = top + height / 24;  // the middle of the band of height/12 rows
    int number = 0;
    for (int k = 0; k < 16; ++k) {
        const int x = k * width / 16 + width / 32;
        if (qGray(image.pixel(x, y)) > 128) number |= 1 << k;
    }
    return number;
}

double Psnr(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    long count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i, ++count) sum += (p[i] - q[i]) * (p[i] - q[i]);
    }
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

}  // namespace snaptest
