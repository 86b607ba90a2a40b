// PLACEHOLDER: replaced by the stand-in host.
