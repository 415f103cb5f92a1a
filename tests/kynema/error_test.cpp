/*
 * Checks the message table, the line printed for a recorded error and the last-error values that
 * can be read afterwards. The fixture sends the output to a string, so the tests can compare the
 * printed text exactly, including spaces and the newline.
 */
#include "kynema/error.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kynema/coreskeleton.h"
#include "kynema/modelfile.h"

namespace {

// Routes the error lines into a string for the test's lifetime.
class ErrorTest : public ::testing::Test {
  protected:
    void SetUp() override { KynError::SetOutput(output_); }
    // Restores std::cout while output_ still exists, so KynError is not left with a destroyed
    // stream.
    void TearDown() override { KynError::SetOutput(std::cout); }
    std::string Output() const { return output_.str(); }

    std::ostringstream output_;
};

TEST_F(ErrorTest, MessagesOfTheTable) {
    struct Case {
        int code;
        const char* message;
    };
    // Codes 17 and 18 sit on either side of the table's end, and -1 lies before its start.
    for (const Case& c :
         {Case{0, "No error found"}, Case{2, "Invalid handle as argument"},
          Case{5, "Invalid file format"}, Case{9, "The duration of the animation is invalid"},
          Case{16, "Incompatible file version"}, Case{17, "No mesh attached to the model"},
          Case{18, "Unknown error"}, Case{-1, "Unknown error"}}) {
        EXPECT_EQ(KynError::GetErrorMessage(c.code), c.message) << c.code;
    }
}

TEST_F(ErrorTest, RecordsAndPrintsOneLine) {
    KynError::RecordError(16, "DKynema", 232, "data\\a");
    EXPECT_EQ(Output(), "DKynema (232) \u00ABIncompatible file version\u00BB data\\a\n");
    EXPECT_EQ(KynError::GetLastErrorCode(), 16);
    EXPECT_EQ(KynError::GetLastErrorFile(), "DKynema");
    EXPECT_EQ(KynError::GetLastErrorLine(), 232);
    EXPECT_EQ(KynError::GetLastErrorText(), "data\\a");
}

// Recording replaces 200 with code 1, whereas asking for the message of an unlisted code gives
// "Unknown error". The empty text still leaves the space before the newline.
TEST_F(ErrorTest, CodeOutsideTheTableIsInternalError) {
    KynError::RecordError(200, "coremodel.imp", 7, "");
    EXPECT_EQ(KynError::GetLastErrorCode(), 1);
    EXPECT_EQ(KynError::GetErrorMessage(), "Internal error");
    EXPECT_EQ(Output(), "coremodel.imp (7) \u00ABInternal error\u00BB \n");
}

}  // namespace
