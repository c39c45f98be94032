#pragma once
class CJob;

// A step the runner applies to every run after its results are read (and after a simulated
// run): the user's custom expressions append computed results here. The runner calls it on
// its own thread; an implementation that loads its configuration in the background applies
// nothing until the load has finished.
class ResultPostProcessor
{
public:
    virtual ~ResultPostProcessor() = default;
    virtual void applyExpressions(CJob &job) = 0;
};
