// JUCE's own unit tests for the parts of the framework that our patches
// change, built from the same patched tree as the application: a patch can
// then never quietly break the framework around it.
#include <juce_core/juce_core.h>

int main (int argc, char* argv[])
{
    juce::StringArray categories;

    for (int i = 1; i < argc; ++i)
        categories.add (argv[i]);

    if (categories.isEmpty())
        categories.add (juce::UnitTestCategories::json);

    juce::UnitTestRunner runner;
    runner.setAssertOnFailure (false);

    int failures = 0, passes = 0;

    for (const auto& category : categories)
    {
        runner.runTestsInCategory (category);

        for (int i = 0; i < runner.getNumResults(); ++i)
        {
            failures += runner.getResult (i)->failures;
            passes += runner.getResult (i)->passes;
        }
    }

    std::cout << passes << " checks passed, " << failures << " failed" << std::endl;
    return failures == 0 && passes > 0 ? 0 : 1;
}
