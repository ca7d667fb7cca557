#pragma once

namespace plat {

// Where the update logic tells a trace what the bytes alone cannot show. Optional: nothing
// listens unless a trace was asked for.
class UpdateSteps {
  public:
    virtual ~UpdateSteps() = default;
    // The page transfer begins with pageCount pages.
    virtual void PagesToSend(int pageCount) = 0;
};

}  // namespace plat
