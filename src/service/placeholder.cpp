// Placeholder until the service link has its first source file.
