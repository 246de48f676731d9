// Answers that a worker waits for: woken by the answer, by an abort (with the
// negative answer), or when the answer can no longer come.

#include "platform/win/PendingAnswer.h"
#include "platform/win/UserDialogs.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Platform::PendingAnswer;

TEST(PendingAnswerTest, AnswerFromAnotherThreadWakesTheAsker)
{
    auto pending = PendingAnswer::create();
    // The lambda copies the handle, and both copies refer to one question. The test holds whether
    // the answer comes before or after the wait begins.
    std::thread answering([pending] { pending->answer(Platform::kAnswerYes); });
    EXPECT_EQ(pending->wait(Platform::kAnswerNo), Platform::kAnswerYes);
    answering.join();
    EXPECT_FALSE(pending->isAbandoned());
    pending->answer(Platform::kAnswerCancel);
    EXPECT_EQ(pending->wait(Platform::kAnswerNo), Platform::kAnswerYes) << "the first answer stays";
}

TEST(PendingAnswerTest, AbortWakesEveryWaiterWithTheNegativeAnswerAndLaterQuestionsGetItAtOnce)
{
    auto first = PendingAnswer::create();
    auto second = PendingAnswer::create();
    std::atomic<int> answers{0};
    std::atomic<int> sum{0};
    std::thread a([&] { sum += first->wait(Platform::kAnswerNo); ++answers; });
    std::thread b([&] { sum += second->wait(Platform::kAnswerNo); ++answers; });
    // Both threads must be waiting before the abort. Otherwise they would get the negative answer
    // at once, as later questions do, and the waking itself would go untested.
    ASSERT_TRUE(ThreadTestSupport::eventually([] { return Platform::questionsWaiting() == 2; })) << "both wait";
    // Here the timeout is the expected result: for 100 ms neither waiter may return by itself.
    EXPECT_FALSE(ThreadTestSupport::eventually([&] { return answers.load() > 0; }, std::chrono::milliseconds(100)))
        << "nobody answered yet";
    Platform::abortQuestions();
    a.join();
    b.join();
    EXPECT_EQ(Platform::questionsWaiting(), 0);
    EXPECT_EQ(sum.load(), 2 * Platform::kAnswerNo);
    EXPECT_TRUE(first->isAbandoned());
    EXPECT_TRUE(second->isAbandoned());
    EXPECT_TRUE(Platform::questionsAborted());

    // The abort stays in force for questions created after it, so this wait returns without
    // blocking.
    auto later = PendingAnswer::create();
    EXPECT_EQ(later->wait(Platform::kAnswerNo), Platform::kAnswerNo);

    // The aborted state belongs to the whole process. Without this call, questions in later tests
    // would get the negative answer too.
    Platform::allowQuestions();
    EXPECT_FALSE(Platform::questionsAborted());
    auto afterwards = PendingAnswer::create();
    afterwards->answer(Platform::kAnswerYes);
    EXPECT_EQ(afterwards->wait(Platform::kAnswerNo), Platform::kAnswerYes);
}

TEST(PendingAnswerTest, AnswerThatCanNoLongerComeEndsTheWait)
{
    auto pending = PendingAnswer::create();
    std::atomic<int> checks{0};
    // The condition says whether an answer can still come. Checks 1 and 2 return true; the third
    // computes 3 < 3, which is false, and the wait ends with the negative answer.
    EXPECT_EQ(pending->wait(Platform::kAnswerNo, [&] { return ++checks < 3; }, 5), Platform::kAnswerNo);
    EXPECT_EQ(checks.load(), 3);
    EXPECT_TRUE(pending->isAbandoned());
}

} // namespace
