"""Local stand-ins for the cloud storage providers the agent sends backups to."""
